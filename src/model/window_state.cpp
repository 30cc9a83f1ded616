/*
 * Holds the window's view under one mutex: each getter copies a field out under the lock, and most
 * setters pass a lambda to Change that edits the view in place. SetText is the exception: it takes
 * the lock itself and raises the change event only when the text really differs. Next to it are
 * free helpers that build the window title and the restore question, and that parse the batch
 * count box.
 */
#include "model/window_state.h"

#include <climits>

namespace varlen {

// The restore menu item starts disabled and every other item enabled.
WindowState::WindowState() {
  view_.startCaption = "开始提取";
  view_.menuEnabled.fill(true);
  view_.menuEnabled[static_cast<int>(MenuItem::RestoreTable)] = false;
}

Text WindowState::GetText(Box box) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.boxes[static_cast<int>(box)];
}

// The event is raised after the lock is let go, so a listener that reads a getter back does not
// block on this non-recursive mutex.
void WindowState::SetText(Box box, Text text) {
  {
    // The same text again (a status written at every row) changes nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    Text& current = view_.boxes[static_cast<int>(box)];
    if (current == text) return;
    current = std::move(text);
  }
  changed_.Raise();
}

// Replaces the box only when it holds exactly `expected`; otherwise the box is left as it was and
// false is returned.
bool WindowState::ReplaceText(Box box, std::string_view expected, Text text) {
  bool replaced = false;
  Change([&](WindowView& v) {
    Text& current = v.boxes[static_cast<int>(box)];
    if (current == expected) {
      current = std::move(text);
      replaced = true;
    }
  });
  return replaced;
}

bool WindowState::IsTicked(Option option) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.options[static_cast<int>(option)];
}

void WindowState::SetTicked(Option option, bool ticked) {
  Change([&](WindowView& v) { v.options[static_cast<int>(option)] = ticked; });
}

bool WindowState::IsMenuEnabled(MenuItem item) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.menuEnabled[static_cast<int>(item)];
}

void WindowState::SetMenuEnabled(MenuItem item, bool enabled) {
  Change([&](WindowView& v) { v.menuEnabled[static_cast<int>(item)] = enabled; });
}

bool WindowState::IsOnlineLabelVisible() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.onlineLabelVisible;
}

void WindowState::SetOnlineLabelVisible(bool visible) {
  Change([&](WindowView& v) { v.onlineLabelVisible = visible; });
}

Text WindowState::StartCaption() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.startCaption;
}

bool WindowState::IsStartEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.startEnabled;
}

void WindowState::SetStartCaption(Text caption) {
  Change([&](WindowView& v) { v.startCaption = std::move(caption); });
}

void WindowState::SetStartEnabled(bool enabled) {
  Change([&](WindowView& v) { v.startEnabled = enabled; });
}

Text WindowState::UpdateLink() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.updateLink;
}

bool WindowState::IsUpdateNoticeShown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.updateNoticeShown;
}

void WindowState::SetUpdate(Text link, bool noticeShown) {
  Change([&](WindowView& v) {
    v.updateLink = std::move(link);
    v.updateNoticeShown = noticeShown;
  });
}

// The alert count goes from 0 to 1 only on the first failure, while the unsaved flag follows the
// latest report.
void WindowState::ReportContactLogWrite(bool written) {
  Change([&](WindowView& v) {
    if (!written && v.contactLogAlerts == 0) v.contactLogAlerts = 1;
    v.contactLogUnsaved = !written;
  });
}

// As with the contact log: only the first failure raises the alert count to 1. The folder is
// stored on every report, whether or not it succeeded.
void WindowState::ReportTableSave(bool saved, Text folder) {
  Change([&](WindowView& v) {
    if (!saved && v.tableAlerts == 0) v.tableAlerts = 1;
    v.tableUnsaved = !saved;
    v.tableFolder = std::move(folder);
  });
}

// Only the first question counts: while one is pending, later calls keep its row count.
void WindowState::AskRestore(int rows) {
  Change([&](WindowView& v) {
    if (v.restoreQuestions > 0) return;
    v.restoreQuestions = 1;
    v.restoreRows = rows;
  });
}

// The contact-log mark comes before the table mark.
Text WindowTitle(std::string_view caption, const WindowView& view) {
  Text title(caption);
  if (view.contactLogUnsaved) title += kContactLogUnsavedMark;
  if (view.tableUnsaved) title += kTableUnsavedMark;
  return title;
}

Text RestoreQuestion(int rows) {
  return "上次的表格没有正常关闭，共 " + DecimalText(rows) + " 行，是否恢复？";
}

WindowView WindowState::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_;
}

// Skips leading spaces and tabs, takes one sign, and reads digits up to the first non-digit. For
// example "  +42abc" gives 42, and text with no digits gives 0.
int ParseBatchCount(std::string_view text) {
  const Text ascii = FullWidthToAscii(text);
  size_t i = 0;
  while (i < ascii.size() && (ascii[i] == ' ' || ascii[i] == '\t')) ++i;
  bool negative = false;
  if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) negative = ascii[i++] == '-';
  long long value = 0;
  for (; i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9'; ++i) {
    // Digits stop accumulating once the value passes INT_MAX+1, so the long long never overflows.
    // INT_MAX+1 stays reachable so that "-2147483648" gives INT_MIN exactly, while "99999999999"
    // clamps to INT_MAX.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (ascii[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// A zero, empty or non-numeric entry becomes empty text; any other entry is rewritten in plain
// decimal, e.g. " 007" becomes "7".
Text NormaliseBatchText(std::string_view text) {
  const int value = ParseBatchCount(text);
  return value == 0 ? Text() : DecimalText(value);
}

}  // namespace varlen
