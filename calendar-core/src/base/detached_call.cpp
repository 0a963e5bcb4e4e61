#include "base/detached_call.h"

#include <pthread.h>

void set_thread_name(const std::string& name) {
  // Linux keeps 15 bytes and a terminator; a longer name is refused whole.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}
