#include "restapi/service_manager.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdint>

namespace tandor::restapi {

void NotifyReady() { sd_notify(0, "READY=1"); }

void NotifyReloading() {
  // Newer managers want the start of the reload on the monotonic clock beside it.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  auto usec =
      static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
  sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", static_cast<unsigned long long>(usec));
}

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace tandor::restapi
