#pragma once
// Names for assistive technology. The check boxes have no caption of their
// own and the edit boxes none at all: the label beside each carries the text.
// A screen reader asks the control (WM_GETOBJECT) and is given the system's
// own accessible object with this one name put in.
#include <windows.h>

#include <string>

namespace varlen {

// From now on `control` names itself `name` (until it is destroyed).
void GiveAccessibleName(HWND control, std::wstring name);

}  // namespace varlen
