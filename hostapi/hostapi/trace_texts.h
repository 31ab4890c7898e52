// Every trace the module emits: its level, its format and the types of the
// values it carries, named once. The module traces by these names and the
// host recognises a trace by its format (the text before the values are put
// in) and reads its values as declared here (typed_trace.h), so neither side
// keeps a copy of a text or of the order of its values. Levels: lower is
// more severe.
#pragma once

#include "abi.h"
#include "typed_trace.h"

namespace hostapi {

enum TraceLevel : tDWORD {
  kTraceFatal = 200,
  kTraceError = 300,
  kTraceAbsent = 350,  // notable absences
  kTraceLifecycle = 400,
  kTraceDetail = 500,
  kTraceData = 600,
};

namespace trace {

// ---- Entry and registration (traced through the root) ------------------------
inline constexpr TraceText<tERROR> kRegisterFailed{kTraceFatal, "NetDetect(IID_NETDETECT) registered [%terr]"};
inline constexpr TraceText<> kCannotRegister{kTraceError, "cannot register \"NETDETECT\" interface"};

// ---- Calls into the module --------------------------------------------------
// An exception caught where a call of the host (a method, a callback, the
// entry point) or DetectionThread's pass entered the module: the entry's
// name and the exception's own text. The call is answered as a failure.
inline constexpr TraceText<const char*, const char*> kCaughtAtEntry{kTraceFatal, "ndet\t%s: %s, answered as a failure"};

// ---- Detector ----------------------------------------------------------------
inline constexpr TraceText<> kInitializing{kTraceLifecycle, "ndet\tInitializing..."};
inline constexpr TraceText<unsigned> kEventsNotCreated{kTraceError, "ndet\tEvents could not be created (error %u)"};
inline constexpr TraceText<> kInitializationDone{kTraceDetail, "ndet\tInitialization done"};
inline constexpr TraceText<const char*> kNewSubscriber{kTraceDetail, "ndet\tNew subscriber on %s events"};
inline constexpr TraceText<> kStartingDetection{kTraceLifecycle, "ndet\tStarting detection..."};
inline constexpr TraceText<const char*> kUnsubscribe{kTraceDetail, "ndet\tUnsubscribe from %s events"};
inline constexpr TraceText<> kStoppingDetection{kTraceLifecycle, "ndet\tStopping detection..."};
inline constexpr TraceText<> kFinishing{kTraceLifecycle, "ndet\tFinishing..."};
inline constexpr TraceText<> kFinished{kTraceLifecycle, "ndet\tFinished"};

// ---- DetectionThread ---------------------------------------------------------
inline constexpr TraceText<> kThreadStarted{kTraceLifecycle, "ndet\tDetectionThread started"};
inline constexpr TraceText<unsigned> kThreadWaitFailed{
    kTraceError, "ndet\tDetectionThread: a wait failed (error %u), finishing"};
inline constexpr TraceText<int, int, unsigned, unsigned, int, int, int> kPassStates{
    kTraceDetail,
    "ndet\tm_NetState: %i, lastNetState: %i, m_ConnectionState: %x, lastConnectionState: %x, "
    "m_bDetectInet: %i, m_InetState: %i, lastInetState: %i"};
inline constexpr TraceText<const char*> kNetState{kTraceLifecycle, "ndet\tNet state is %s"};  // "on" or "off"
inline constexpr TraceText<const char*> kInternetState{kTraceLifecycle, "ndet\tInternet state is %s"};
inline constexpr TraceText<> kThreadFinished{kTraceLifecycle, "ndet\tDetectionThread finished"};

// ---- Connection-state probe --------------------------------------------------
inline constexpr TraceText<int, unsigned> kConnectedStateResult{
    kTraceDetail, "ndet\tInternetGetConnectedState result is %i (connection 0x%08X)"};
inline constexpr TraceText<> kConnectedStateThrows{kTraceError, "ndet\tInternetGetConnectedState throws exception!!!"};
inline constexpr TraceText<const char*> kNetworkFound{kTraceDetail, "ndet\tNetwork %sfound"};  // "" or "not "
inline constexpr TraceText<int, unsigned> kNetworkAliveResult{
    kTraceDetail, "ndet\tIsNetworkAlive result is %i (0x%08X)"};
inline constexpr TraceText<> kCallToIsInetAvailable{kTraceDetail, "ndet\tCall to IsInetAvailable"};

// ---- RAS probe ---------------------------------------------------------------
inline constexpr TraceText<> kRasSkipped{kTraceLifecycle, "ndet\tForced to skip rasapi32.dll"};
inline constexpr TraceText<> kRasLoading{kTraceDetail, "ndet\tLoading rasapi32.dll..."};
inline constexpr TraceText<> kRasLoaded{kTraceDetail, "ndet\trasapi32.dll loaded"};
inline constexpr TraceText<> kRasLoadFailed{kTraceAbsent, "ndet\tFailed to load rasapi32.dll"};
inline constexpr TraceText<int> kRasEnumFailed{kTraceError, "ndet\tRasEnumConnections has failed (%i)"};
inline constexpr TraceText<int> kRasStatusFailed{kTraceError, "ndet\tRasGetConnectStatus has failed (%i)"};
inline constexpr TraceText<int> kRasActive{kTraceData, "ndet\t%i active RAS connection(s)"};

// ---- Server sweep ------------------------------------------------------------
inline constexpr TraceText<> kSweepStart{kTraceLifecycle, "ndet\tTrying to ping servers"};
inline constexpr TraceText<> kNoServers{kTraceAbsent, "ndet\tNo servers to ping"};
inline constexpr TraceText<const char*, int> kPingingProxy{kTraceDetail, "ndet\tPinging proxy addr: %s, port: %i"};
inline constexpr TraceText<const char*> kNoProxy{kTraceDetail, "ndet\tGetting proxy failed for %s"};
inline constexpr TraceText<> kFinishReceived{kTraceDetail, "ndet\tFinish command received"};
inline constexpr TraceText<const char*> kCantExtract{kTraceDetail, "ndet\tCan't extract address from %s"};

// ---- Host requests -----------------------------------------------------------
inline constexpr TraceText<unsigned, unsigned> kUrlsMalformed{
    kTraceError, "ndet\tpm_GET_INET_SERVER_URLS reply is malformed (used %u, allocated %u bytes): no servers"};
inline constexpr TraceText<tERROR, tDWORD> kPingFlagsReply{
    kTraceDetail, "ndet\tpm_GET_PING_SERVER_FLAGS reply - err: %terr, flags: %x"};

// ---- Name resolution ---------------------------------------------------------
inline constexpr TraceText<const char*> kNameNotValid{kTraceDetail, "ndet\tServer name \"%s\" is not valid"};
inline constexpr TraceText<const char*> kNameNotResolved{kTraceDetail, "ndet\tServer name \"%s\" is not resolved"};
inline constexpr TraceText<const char*, int, int, int, int> kServerAddress{
    kTraceData, "ndet\tServer \"%s\" has address %i.%i.%i.%i"};

// ---- Single-server probe -----------------------------------------------------
inline constexpr TraceText<const char*> kCantResolve{kTraceDetail, "ndet\tCan't resolve %s"};
inline constexpr TraceText<const char*> kPinged{kTraceLifecycle, "ndet\tServer \"%s\" successfully pinged"};
// The extra value: the CPing::EPingErr result (0 failed, 1 timed out).
inline constexpr TraceText<const char*, Extra<int>> kPingFailed{kTraceDetail, "ndet\tPing of server \"%s\" failed"};
inline constexpr TraceText<const char*> kConnected{
    kTraceLifecycle, "ndet\tSuccessful connection to \"%s\" is established"};
// The extra value: the Winsock error code of the step that failed (socket,
// connect, the send of the HTTP request; 0 when no call failed). The host tells a refused
// connection from a timed-out one by it.
inline constexpr TraceText<const char*, Extra<int>> kCantConnect{
    kTraceDetail, "ndet\tCan't establish connection to \"%s\""};
inline constexpr TraceText<> kHttpNotSent{kTraceError, "ndet\tSocket is connected but HTTP request couldn't be send"};
inline constexpr TraceText<> kHttpSent{kTraceDetail, "ndet\tHTTP request was sended"};
inline constexpr TraceText<> kReadingReply{kTraceData, "ndet\tReading response from server..."};
inline constexpr TraceText<int> kNotNonBlocking{
    kTraceError, "ndet\tSocket can't be made non-blocking (error %d): the reply can't be awaited"};
inline constexpr TraceText<const char*> kReceived{kTraceData, "ndet\tReceived from server: \"%s\""};

// ---- IP address table monitor ------------------------------------------------
inline constexpr TraceText<> kIpNotSupported{
    kTraceError, "ndet\tGetLastIpAddrChange: function not supported, errNOT_SUPPORTED"};
inline constexpr TraceText<> kIpNoParameter{
    kTraceError, "ndet\tGetLastIpAddrChange: !p_pdwLastChangeTime, errPARAMETER_INVALID"};
inline constexpr TraceText<int, tERROR> kIpFailed{kTraceError, "ndet\tGetLastIpAddrChange: failed, w32error=%d, %terr"};
inline constexpr TraceText<int, int> kIpFirstQuery{
    kTraceLifecycle, "ndet\tGetIpAddrTable ok, first query size=%d, entries=%d"};
inline constexpr TraceText<int, int> kIpCountChanged{
    kTraceLifecycle, "ndet\tGetIpAddrTable ok, ENTRIES COUNT changed was=%d new=%d"};
inline constexpr TraceText<> kIpDataChanged{kTraceLifecycle, "ndet\tGetIpAddrTable ok, DATA changed"};
inline constexpr TraceText<int> kIpUnchanged{kTraceDetail, "ndet\tGetIpAddrTable ok, entries=%d"};
inline constexpr TraceText<tERROR> kIpReallocFailed{kTraceError, "ndet\tGetLastIpAddrChange: realloc failed, %terr"};
inline constexpr TraceText<const char*> kIpSuccess{kTraceDetail, "ndet\tGetLastIpAddrChange: success, changed=%s"};
inline constexpr TraceText<const char*, int> kIpTableDump{kTraceDetail, "ndet\tIP address table (%s at %d)"};
inline constexpr TraceText<> kIpTableEmpty{kTraceDetail, "ndet\t\ttable empty"};
inline constexpr TraceText<tDWORD, tDWORD, tDWORD, tDWORD, tDWORD, tDWORD, tDWORD> kIpTableEntry{
    kTraceDetail, "ndet\t\taddr:%08X index:%08X mask:%08X caddr:%08X rasm:%08X u1:%04X type:%04X"};

}  // namespace trace
}  // namespace hostapi
