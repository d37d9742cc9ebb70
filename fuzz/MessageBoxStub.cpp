// The two message-box services the table calls, without a toolkit: a fuzz target installs
// a hook that drops every box, so nothing ever waits for a click.
#include <utility>

#include "MessageBox.h"

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    return std::exchange(Hook(), std::move(hook));
}

int AfxMessageBox(const char* text, UINT style, UINT /*helpId*/) {
    MessageBoxRecord record{text, "Tolva", style};
    return Hook() ? Hook()(record) : IDOK;
}
