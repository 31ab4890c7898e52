// The host's callbacks of a NetDetect object and the five iNetDetect methods.
// Each takes the object (its word 0) first and answers a host error code.
#pragma once

#include <hostapi/abi.h>

// Callbacks (internal callback table entries 1, 2, 3, 5).
hostapi::tERROR NDCALL ObjectConstruct(void* object, hostapi::tDWORD flag);
hostapi::tERROR NDCALL ObjectInit(void* object);
hostapi::tERROR NDCALL ObjectInitDone(void* object);
hostapi::tERROR NDCALL ObjectClose(void* object);

// iNetDetect methods, in slot order.
hostapi::tERROR NDCALL IsInetAvailable(void* object);
hostapi::tERROR NDCALL ReservedMethod(void* object);
hostapi::tERROR NDCALL GetLastIpAddrChangeMethod(void* object, hostapi::tDWORD* lastChangeTime);
hostapi::tERROR NDCALL Subscribe(void* object, hostapi::tBOOL inet);
hostapi::tERROR NDCALL Unsubscribe(void* object, hostapi::tBOOL inet);

// The tables that ObjectConstruct puts into the object's first two words.
hostapi::tTable NetDetectTable();
hostapi::tTable DefaultObjTable();
