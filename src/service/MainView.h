// Placeholder until the service view lands; the application shell builds against it.
#pragma once

#include "FormView.h"

class CMainView : public CFormView {
public:
    CMainView();
    ~CMainView() override;
    void OnInitialUpdate() override;
};
