// sync_lock_holder: another process on a shared data folder, for the
// synchronisation tests. Usage: sync_lock_holder DATA_DIR. Takes `sync.lock`,
// writes "h" on descriptor 3 once it holds it, and keeps it until killed.
#include <unistd.h>

#include "vault/lockfile.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  auto lock = acquire_sync_lock(argv[1]);
  if (!lock || !lock->has_value()) return 1;
  if (::write(3, "h", 1) != 1) return 2;
  for (;;) ::pause();
}
