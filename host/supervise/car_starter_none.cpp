// Where there is no fork server, the host starts each car's process itself.
#include "karvona/host/car_starter.h"

namespace karvona::host {

CarStarter::CarStarter(unsigned /*servers*/) {}
CarStarter::~CarStarter() = default;
long CarStarter::pid() const { return -1; }

}  // namespace karvona::host
