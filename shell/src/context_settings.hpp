#pragma once
// What the shell reads of the compiled-in application context, in the platform layer's terms.
#include <memory>

#include "platform/shell.hpp"
#include "veskar/config/app_context.hpp"

namespace veskar::shell {

// Page calls checked against the permission table; the file-system scope travels with the grant.
platform::AclCheck acl_from_permissions(
    const std::shared_ptr<const config::PermissionTable>& table);

platform::ShellSettings shell_settings(const std::shared_ptr<const config::AppContext>& ctx);

}  // namespace veskar::shell
