#pragma once

#include <memory>

#include "http/api/result.h"
#include "http/runtime/accepted_connection.h"
#include "http/runtime/instance_state.h"

namespace tandor::http {

// Starts serving one accepted connection: HTTP/1 in the clear, or TLS with HTTP/1.1 or HTTP/2
// when the server has a TLS configuration. A failure (ErrorCode::kHandOff) closes the socket.
Result<void> StartConnection(const std::shared_ptr<InstanceState>& instance,
                             AcceptedConnection accepted);

}  // namespace tandor::http
