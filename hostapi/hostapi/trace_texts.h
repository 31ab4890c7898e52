// Every trace the module emits: its level and its format, named once. The
// module traces by these names and the host recognises a trace by its format
// (the text before the values are put in), so neither side keeps a copy of a
// text. Levels: lower is more severe.
#pragma once

#include <cstring>

#include "abi.h"

namespace hostapi {

enum TraceLevel : tDWORD {
  kTraceFatal = 200,
  kTraceError = 300,
  kTraceAbsent = 350,  // notable absences
  kTraceLifecycle = 400,
  kTraceDetail = 500,
  kTraceData = 600,
};

struct tTraceText {
  tDWORD level;
  const char* format;
};

// True when a trace's format is this text's (the module's literal and the
// host's name are different copies of the same characters).
inline bool IsTrace(const char* format, const tTraceText& text) {
  return format != nullptr && std::strcmp(format, text.format) == 0;
}

namespace trace {

// ---- Entry and registration (traced through the root) ------------------------
inline constexpr tTraceText kRegisterFailed{kTraceFatal, "NetDetect(IID_NETDETECT) registered [%terr]"};
inline constexpr tTraceText kCannotRegister{kTraceError, "cannot register \"NETDETECT\" interface"};

// ---- Calls into the module --------------------------------------------------
// An exception caught where a call of the host (a method, a callback, the
// entry point) or DetectionThread's pass entered the module: the entry's
// name and the exception's own text. The call is answered as a failure.
inline constexpr tTraceText kCaughtAtEntry{kTraceFatal, "ndet\t%s: %s, answered as a failure"};

// ---- Detector ----------------------------------------------------------------
inline constexpr tTraceText kInitializing{kTraceLifecycle, "ndet\tInitializing..."};
inline constexpr tTraceText kEventsNotCreated{kTraceError, "ndet\tEvents could not be created (error %u)"};
inline constexpr tTraceText kInitializationDone{kTraceDetail, "ndet\tInitialization done"};
inline constexpr tTraceText kNewSubscriber{kTraceDetail, "ndet\tNew subscriber on %s events"};
inline constexpr tTraceText kStartingDetection{kTraceLifecycle, "ndet\tStarting detection..."};
inline constexpr tTraceText kUnsubscribe{kTraceDetail, "ndet\tUnsubscribe from %s events"};
inline constexpr tTraceText kStoppingDetection{kTraceLifecycle, "ndet\tStopping detection..."};
inline constexpr tTraceText kFinishing{kTraceLifecycle, "ndet\tFinishing..."};
inline constexpr tTraceText kFinished{kTraceLifecycle, "ndet\tFinished"};

// ---- DetectionThread ---------------------------------------------------------
inline constexpr tTraceText kThreadStarted{kTraceLifecycle, "ndet\tDetectionThread started"};
inline constexpr tTraceText kThreadWaitFailed{kTraceError,
                                              "ndet\tDetectionThread: a wait failed (error %u), finishing"};
inline constexpr tTraceText kPassStates{
    kTraceDetail,
    "ndet\tm_NetState: %i, lastNetState: %i, m_ConnectionState: %x, lastConnectionState: %x, "
    "m_bDetectInet: %i, m_InetState: %i, lastInetState: %i"};
inline constexpr tTraceText kNetState{kTraceLifecycle, "ndet\tNet state is %s"};  // "on" or "off"
inline constexpr tTraceText kInternetState{kTraceLifecycle, "ndet\tInternet state is %s"};
inline constexpr tTraceText kThreadFinished{kTraceLifecycle, "ndet\tDetectionThread finished"};

// ---- Connection-state probe --------------------------------------------------
inline constexpr tTraceText kConnectedStateResult{
    kTraceDetail, "ndet\tInternetGetConnectedState result is %i (connection 0x%08X)"};
inline constexpr tTraceText kConnectedStateThrows{kTraceError,
                                                  "ndet\tInternetGetConnectedState throws exception!!!"};
inline constexpr tTraceText kNetworkFound{kTraceDetail, "ndet\tNetwork %sfound"};  // "" or "not "
inline constexpr tTraceText kNetworkAliveResult{kTraceDetail, "ndet\tIsNetworkAlive result is %i (0x%08X)"};
inline constexpr tTraceText kCallToIsInetAvailable{kTraceDetail, "ndet\tCall to IsInetAvailable"};

// ---- RAS probe ---------------------------------------------------------------
inline constexpr tTraceText kRasSkipped{kTraceLifecycle, "ndet\tForced to skip rasapi32.dll"};
inline constexpr tTraceText kRasLoading{kTraceDetail, "ndet\tLoading rasapi32.dll..."};
inline constexpr tTraceText kRasLoaded{kTraceDetail, "ndet\trasapi32.dll loaded"};
inline constexpr tTraceText kRasLoadFailed{kTraceAbsent, "ndet\tFailed to load rasapi32.dll"};
inline constexpr tTraceText kRasEnumFailed{kTraceError, "ndet\tRasEnumConnections has failed (%i)"};
inline constexpr tTraceText kRasStatusFailed{kTraceError, "ndet\tRasGetConnectStatus has failed (%i)"};
inline constexpr tTraceText kRasActive{kTraceData, "ndet\t%i active RAS connection(s)"};

// ---- Server sweep ------------------------------------------------------------
inline constexpr tTraceText kSweepStart{kTraceLifecycle, "ndet\tTrying to ping servers"};
inline constexpr tTraceText kNoServers{kTraceAbsent, "ndet\tNo servers to ping"};
inline constexpr tTraceText kPingingProxy{kTraceDetail, "ndet\tPinging proxy addr: %s, port: %i"};
inline constexpr tTraceText kNoProxy{kTraceDetail, "ndet\tGetting proxy failed for %s"};
inline constexpr tTraceText kFinishReceived{kTraceDetail, "ndet\tFinish command received"};
inline constexpr tTraceText kCantExtract{kTraceDetail, "ndet\tCan't extract address from %s"};

// ---- Host requests -----------------------------------------------------------
inline constexpr tTraceText kUrlsMalformed{
    kTraceError, "ndet\tpm_GET_INET_SERVER_URLS reply is malformed (used %u, allocated %u bytes): no servers"};
inline constexpr tTraceText kPingFlagsReply{kTraceDetail,
                                            "ndet\tpm_GET_PING_SERVER_FLAGS reply - err: %terr, flags: %x"};

// ---- Name resolution ---------------------------------------------------------
inline constexpr tTraceText kNameNotValid{kTraceDetail, "ndet\tServer name \"%s\" is not valid"};
inline constexpr tTraceText kNameNotResolved{kTraceDetail, "ndet\tServer name \"%s\" is not resolved"};
inline constexpr tTraceText kServerAddress{kTraceData, "ndet\tServer \"%s\" has address %i.%i.%i.%i"};

// ---- Single-server probe -----------------------------------------------------
inline constexpr tTraceText kCantResolve{kTraceDetail, "ndet\tCan't resolve %s"};
inline constexpr tTraceText kPinged{kTraceLifecycle, "ndet\tServer \"%s\" successfully pinged"};
// After the host name one more value that the text does not show: the
// CPing::EPingErr result (0 failed, 1 timed out).
inline constexpr tTraceText kPingFailed{kTraceDetail, "ndet\tPing of server \"%s\" failed"};
inline constexpr tTraceText kConnected{kTraceLifecycle,
                                       "ndet\tSuccessful connection to \"%s\" is established"};
// After the host name one more value that the text does not show: the
// Winsock error code of the step that failed (socket, connect, the send of
// the HTTP request; 0 when no call failed). The host tells a refused
// connection from a timed-out one by it.
inline constexpr tTraceText kCantConnect{kTraceDetail, "ndet\tCan't establish connection to \"%s\""};
inline constexpr tTraceText kHttpNotSent{kTraceError,
                                         "ndet\tSocket is connected but HTTP request couldn't be send"};
inline constexpr tTraceText kHttpSent{kTraceDetail, "ndet\tHTTP request was sended"};
inline constexpr tTraceText kReadingReply{kTraceData, "ndet\tReading response from server..."};
inline constexpr tTraceText kNotNonBlocking{
    kTraceError, "ndet\tSocket can't be made non-blocking (error %d): the reply can't be awaited"};
inline constexpr tTraceText kReceived{kTraceData, "ndet\tReceived from server: \"%s\""};

// ---- IP address table monitor ------------------------------------------------
inline constexpr tTraceText kIpNotSupported{
    kTraceError, "ndet\tGetLastIpAddrChange: function not supported, errNOT_SUPPORTED"};
inline constexpr tTraceText kIpNoParameter{
    kTraceError, "ndet\tGetLastIpAddrChange: !p_pdwLastChangeTime, errPARAMETER_INVALID"};
inline constexpr tTraceText kIpFailed{kTraceError, "ndet\tGetLastIpAddrChange: failed, w32error=%d, %terr"};
inline constexpr tTraceText kIpFirstQuery{kTraceLifecycle,
                                          "ndet\tGetIpAddrTable ok, first query size=%d, entries=%d"};
inline constexpr tTraceText kIpCountChanged{kTraceLifecycle,
                                            "ndet\tGetIpAddrTable ok, ENTRIES COUNT changed was=%d new=%d"};
inline constexpr tTraceText kIpDataChanged{kTraceLifecycle, "ndet\tGetIpAddrTable ok, DATA changed"};
inline constexpr tTraceText kIpUnchanged{kTraceDetail, "ndet\tGetIpAddrTable ok, entries=%d"};
inline constexpr tTraceText kIpReallocFailed{kTraceError, "ndet\tGetLastIpAddrChange: realloc failed, %terr"};
inline constexpr tTraceText kIpSuccess{kTraceDetail, "ndet\tGetLastIpAddrChange: success, changed=%s"};
inline constexpr tTraceText kIpTableDump{kTraceDetail, "ndet\tIP address table (%s at %d)"};
inline constexpr tTraceText kIpTableEmpty{kTraceDetail, "ndet\t\ttable empty"};
inline constexpr tTraceText kIpTableEntry{
    kTraceDetail, "ndet\t\taddr:%08X index:%08X mask:%08X caddr:%08X rasm:%08X u1:%04X type:%04X"};

}  // namespace trace
}  // namespace hostapi
