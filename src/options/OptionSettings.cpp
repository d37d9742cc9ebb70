/*
 * Stores the lookup mode; only mode 1 moves the remembered selection.
 */
#include "OptionSettings.h"

void COptionSettings::SetLookupMode(int nMode) {
    m_nLookupMode = nMode;
    if (nMode == 1) {
        m_nLookupRadio = IDC_LOOKUP_MAIN_ONLY;
    }
}
