#pragma once

#include <memory>

#include "restapi/operations/orvex_lumatrix_interfaces/operations.h"

namespace tandor::examples {

// Answers GET /data/lumatrix-interfaces/physical-interface={name}/ with 200 and an Ethernet
// interface of that name as JSON. Goes into the registry's slot before configureAPI runs.
std::shared_ptr<
    const orvex_lumatrix_interfaces::GetDataLumatrixInterfacesPhysicalInterfaceNameHandler>
NewPhysicalInterfaceHandler();

}  // namespace tandor::examples
