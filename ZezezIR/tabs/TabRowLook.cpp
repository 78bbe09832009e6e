/*
 * Works out a tab row's appearance as plain values, which the row can then compare field by field
 * with what it showed before.
 */
#include "ZezezIR/tabs/TabRowLook.h"

namespace zezezir {

TabRowLook TabRowLook::of(const Facts& facts) {
    TabRowLook look;
    look.showTitle = !facts.compact;
    look.tooltip = (facts.asleep ? "Asleep · " : "") + facts.label;
    // Without an address the tooltip stays a single line.
    if (facts.address) {
        look.tooltip += "\n" + *facts.address;
    }
    // A sleeping tab has no page that could load.
    look.showSpinner = facts.loading && !facts.asleep;
    look.showSpeaker = facts.playing && !facts.compact;
    look.closeTooltip = facts.pinned ? "Back to the pinned page (Ctrl+W)" : "Close tab (Ctrl+W)";
    look.showClose = !facts.compact && (facts.hover || facts.selected);
    look.opacity = facts.asleep ? 0.6 : 1.0;
    // The first match wins: a selected tab that is also hovered and in the split gets Selected.
    if (facts.selected) {
        look.background = Background::Selected;
    } else if (facts.inSplit) {
        look.background = Background::Split;
    } else if (facts.hover) {
        look.background = Background::Hover;
    } else {
        look.background = facts.vertical ? Background::None : Background::Strip;
    }
    return look;
}

} // namespace zezezir
