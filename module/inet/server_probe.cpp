// The probe of one server.
#include "detect/detector.h"

// Placeholder until the socket layer lands: no server answers.
bool Detector::PingServer(const std::string&, uint16_t) { return false; }
