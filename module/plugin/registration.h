// Registration of the NETDETECT interface with the host: the internal
// callback table, the external method table and the property table.
#pragma once

#include <hostapi/abi.h>

// Fills the tables and calls the root's RegisterInterface; returns its code.
hostapi::tERROR RegisterNetDetect(hostapi::tRoot* root);

// The tables as registered, for tests that compare them word for word.
const hostapi::tFn* InternalCallbackTable();
const hostapi::tFn* ExternalMethodTable();
const hostapi::tPropEntry* PropertyTable();
