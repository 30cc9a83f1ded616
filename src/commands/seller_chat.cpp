#include "commands/seller_chat.h"

#include <algorithm>

#include "context/context.h"
#include "workers/worker_control.h"

namespace varlen {

Text ChatAddress(std::string_view seller) {
  return "aliim:sendmsg?uid=cntaobao&touid=cntaobao" + Text(seller) + "&siteid=cntaobao&status=1";
}

Text ChatProgram(std::string_view command) {
  if (command.size() <= 3) return {};
  Text program = TrimBlanks(command.substr(0, command.size() - 3));
  if (program.size() >= 2 && program.front() == '"' && program.back() == '"')
    program = TrimBlanks(std::string_view(program).substr(1, program.size() - 2));
  return program;
}

bool IsLaunchableSeller(std::string_view seller) {
  return !seller.empty() && std::none_of(seller.begin(), seller.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '"' || b < 0x20 || b == 0x7F;
  });
}

void ChatWithSellers(Context& ctx) {
  const int batch = ctx.BatchCount();
  for (int k = 0; k < batch; ++k) {
    const int selected = ctx.Table().SelectedRow();
    const long long row = static_cast<long long>(selected) + k;
    if (row >= ctx.Table().RowCount()) break;
    if (row < 0) continue;  // no row there: nothing to chat with
    const RowId id = ctx.Table().RowIdAt(static_cast<int>(row));
    const Text seller = ctx.Table().GetCellById(id, ColSeller);
    if (!IsLaunchableSeller(seller)) continue;
    const Text program =
        ChatProgram(ctx.Platform().shell.ReadUserRegistryString(ChatHandlerKey, ""));
    if (program.empty()) {
      ctx.State().SetText(Box::标签5, Text(kNoChatClient));
      return;
    }
    ctx.Platform().shell.StartProgram(program, "\"" + ChatAddress(seller) + "\"");
    ctx.Table().SetCellById(id, ColContact, "已联系");
    ctx.Log().AppendToContactLog(seller);
  }
}

void OpenShopPage(const ShopTable& shops, ShellPort& shell) {
  OpenWebAddress(shell, shops.GetCell(shops.SelectedRow(), ColShopUrl));
}

}  // namespace varlen
