#pragma once

#include "platform/framework.h"

namespace dravik {

// The application: its whole life is one modal run of the main dialog.
class CDravikApp : public CWinApp {
 public:
  CDravikApp();
  ~CDravikApp() override;

  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

extern CDravikApp theApp;

}  // namespace dravik
