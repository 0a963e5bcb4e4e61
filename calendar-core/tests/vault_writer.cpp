// vault_writer: another process on a shared data folder, for the vault
// tests. Usage: vault_writer DATA_DIR PREFIX COUNT. Waits for one byte on
// descriptor 3 (so that several writers start together), opens the vault
// without a keyring and stores COUNT entries PREFIX0, PREFIX1, ...
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "vault/secrets.h"

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  char go = 0;
  if (::read(3, &go, 1) != 1) return 65;
  auto vault = secrets::Vault::open(argv[1], nullptr);
  if (!vault) return 2;
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    const std::string name = std::string(argv[2]) + std::to_string(i);
    if (!(*vault)->set(name, "value of " + name)) return 3;
  }
  return 0;
}
