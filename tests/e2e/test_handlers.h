#pragma once

#include "restapi/operations/tandor_api.h"

namespace tandor::e2e {

// Puts the end-to-end tests' handlers into their slots. PUT of a logical interface stands for a
// slow store: it waits `index` milliseconds and answers 200 without a body; the index -1 never
// returns and -2 throws.
void InstallTestHandlers(operations::TandorAPI& api);

}  // namespace tandor::e2e
