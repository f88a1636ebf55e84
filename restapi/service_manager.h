#pragma once

namespace tandor::restapi {

// Tells the service manager how the server stands, over the socket that NOTIFY_SOCKET names;
// without that variable (not started as a Type=notify service) nothing happens.
void NotifyReady();
// A reload has begun; NotifyReady ends it.
void NotifyReloading();
void NotifyStopping();

}  // namespace tandor::restapi
