#include "shell/opener.h"

#include <gio/gio.h>

#include "base/gio_ptr.h"

namespace shell {

Result<void> open_uri(const std::string& uri) {
  gio::ErrorOut error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.ptr()))
    return tl::unexpected(CoreError::message(error.message()));
  return {};
}

}  // namespace shell
