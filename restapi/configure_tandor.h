#pragma once

#include "http/api/handler.h"
#include "restapi/operations/tandor_api.h"

namespace tandor::restapi {

// Finishes the registry before serving (error writer, explorer page, JSON reader and writer, a
// not-implemented handler in every empty slot, shutdown hooks) and returns its root handler.
http::HandlerPtr configureAPI(operations::TandorAPI& api);

// Wraps the operation executor, so it sees only requests that matched an operation. Adds nothing.
http::HandlerPtr setupMiddlewares(http::HandlerPtr handler);

}  // namespace tandor::restapi
