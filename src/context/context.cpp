#include "context/context.h"

namespace varlen {

bool IsWebAddress(std::string_view address) {
  const Text head = LowerAscii(address.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

void OpenWebAddress(ShellPort& shell, std::string_view address) {
  if (IsWebAddress(address)) shell.OpenAddress(address);
}

}  // namespace varlen
