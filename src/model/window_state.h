#pragma once
// Everything the window shows that is not the shop table, and everything the
// workers read from the window: one model, one lock, one change signal. The
// shell draws it; controls are never used as stores.
#include <array>
#include <mutex>

#include "model/change_signal.h"
#include "text/byte_text.h"

namespace varlen {

// Text-bearing controls, by their names on the window.
enum class Box {
  标签5,    // status line
  编辑框7,  // collected count
  编辑框3,  // online count
  编辑框1,  // online checker state
  编辑框9,  // goods checker state
  编辑框8,  // date box
  编辑框6,  // batch count box
};
inline constexpr int kBoxCount = 7;

// The four option check boxes.
enum class Option {
  选择框1,  // 只提在线
  选择框2,  // 消保显示
  选择框3,  // 慢速提取
  选择框4,  // 过滤商品
};

// Items of the popup menu: the nine first in their order, then those the
// program added, each keeping its value when another is added.
enum class MenuItem {
  OpenShop,       // 进入店铺
  ExportBatch,    // 批量导出
  ExportAll,      // 全部导出
  DeleteSelected, // 删除选中
  DeleteDay,      // 删除该天
  DeleteWithGoods,// 删有商品
  DeleteProtected,// 删有消保
  DeleteOffline,  // 删除离线
  ClearAll,       // 清空所有
  ExportTable,    // 导出表格（CSV）…, set apart from the nine above
  RestoreTable,   // 恢复上次表格: enabled only while there is a table to bring back
  UndoDeletion,   // 撤销删除 (Ctrl+Z)
  CopySeller,     // 复制旺旺名 (Ctrl+C in the list): shown right after 进入店铺
};
inline constexpr int kMenuItemCount = 13;

// Checker states held in 编辑框1 and 编辑框9.
inline constexpr std::string_view kCheckerIdle = "";
inline constexpr std::string_view kCheckerRunning = "线程启动中";
inline constexpr std::string_view kCheckerSuspended = "线程已挂起";

struct WindowView {
  std::array<Text, kBoxCount> boxes;
  std::array<bool, 4> options{};
  std::array<bool, kMenuItemCount> menuEnabled{};
  bool onlineLabelVisible = false;  // 标签3
  Text startCaption;                // 开始提取
  bool startEnabled = true;
  bool updateNoticeShown = false;   // 超级链接框2 captioned
  Text updateLink;
  bool contactLogUnsaved = false;   // the last contact-log write failed
  int contactLogAlerts = 0;         // message boxes asked for (one a run at most)
  bool tableUnsaved = false;        // the table could not be kept on disk
  int tableAlerts = 0;              // message boxes asked for (one a run at most)
  Text tableFolder;                 // where the table is kept (UTF-8, a path)
  int restoreQuestions = 0;         // start-up questions asked for (one a run at most)
  int restoreRows = 0;              // ... about this many rows
};

inline constexpr std::string_view kContactLogUnwritableAlert =
    "联系记录无法写入 C:\\wangwang.txt，已联系的旺旺不会被记住。";
inline constexpr std::string_view kContactLogUnsavedMark = "（联系记录未保存）";
inline constexpr std::string_view kTableUnsavedMark = "（表格未保存）";
// The message of the first failure to keep the table: these around the folder.
inline constexpr std::string_view kTableUnsavedAlertHead = "表格无法保存到 ";
inline constexpr std::string_view kTableUnsavedAlertTail = "，程序关闭或意外退出后表格不能恢复。";
// The main window's title: its caption, marked while contact-log or table
// writes fail.
Text WindowTitle(std::string_view caption, const WindowView& view);
// The start-up question about a table the last run left when it did not close.
Text RestoreQuestion(int rows);

class WindowState {
 public:
  WindowState();

  Text GetText(Box box) const;
  void SetText(Box box, Text text);
  // Sets the box only when it holds `expected`; true when it did.
  bool ReplaceText(Box box, std::string_view expected, Text text);

  bool IsTicked(Option option) const;
  void SetTicked(Option option, bool ticked);

  // The item as the online checker leaves it; 撤销删除 also needs a deletion
  // to undo (Application::IsMenuItemEnabled tells the whole).
  bool IsMenuEnabled(MenuItem item) const;
  void SetMenuEnabled(MenuItem item, bool enabled);

  bool IsOnlineLabelVisible() const;
  void SetOnlineLabelVisible(bool visible);

  Text StartCaption() const;
  bool IsStartEnabled() const;
  void SetStartCaption(Text caption);
  void SetStartEnabled(bool enabled);

  Text UpdateLink() const;
  bool IsUpdateNoticeShown() const;
  void SetUpdate(Text link, bool noticeShown);

  // The outcome of a contact-log write: the first failure of a run asks for
  // a message box; the title is marked until a write succeeds again.
  void ReportContactLogWrite(bool written);
  // The same for keeping the table in `folder` (UTF-8).
  void ReportTableSave(bool saved, Text folder);
  // Asks the start-up question about a table of `rows` rows, once a run.
  void AskRestore(int rows);

  WindowView Snapshot() const;
  ChangeSignal& Changed() { return changed_; }

 private:
  template <class F>
  void Change(F&& f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f(view_);
    }
    changed_.Raise();
  }

  mutable std::mutex mutex_;
  WindowView view_;
  ChangeSignal changed_;
};

// The batch count box read as an integer: full-width forms to ASCII, leading
// blanks skipped, optional sign, digits up to the first other character;
// clamped to the 32-bit range; 0 without leading digits.
int ParseBatchCount(std::string_view text);
// The box's text after it loses the focus: the decimal value, "" for 0.
Text NormaliseBatchText(std::string_view text);
// Typing filter of the batch box: digits and "-" only.
inline bool IsBatchKeyAccepted(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'-'; }

}  // namespace varlen
