#include "shell/opener.h"

#include <gio/gio.h>

#include "base/gio_ptr.h"
#include "shell/web_process_env.h"

namespace shell {

Result<void> open_uri(const std::string& uri) {
  // The handler starts without what we set for our web process: a browser on
  // WebKit would otherwise run its pages without the optimizing JIT.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : web_process_env_names()) g_app_launch_context_unsetenv(context, name.c_str());
  gio::ErrorOut error;
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), context, error.ptr());
  g_object_unref(context);
  if (!opened) return tl::unexpected(CoreError::message(error.message()));
  return {};
}

}  // namespace shell
