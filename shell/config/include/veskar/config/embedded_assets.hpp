// The program's embedded front end (generated from the web dist folder when it is built).
// Link the CMake target `veskar_embedded_assets`.
#pragma once

#include "veskar/config/asset_table.hpp"

namespace veskar::config {

const AssetTable& embedded_asset_table();

}  // namespace veskar::config
