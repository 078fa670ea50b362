#pragma once

#include "veskar/config/asset_table.hpp"

namespace veskar::config {
// Generated at build time from shell/tests/fixtures/dist.
const AssetTable& fixture_asset_table();
}  // namespace veskar::config
