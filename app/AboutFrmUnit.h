// SPDX-License-Identifier: MIT
// The About form: the demo's name, version and features, closed with OK.
//
// A fixed-size dialog (430 x 380 client area, title bar with only a close button) that the
// main form shows modally at start and from its About button. It is created once and only
// shown and hidden.
#pragma once

#include <QDialog>

class QPushButton;

namespace fonora {

class TAboutFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutFrm(QWidget* Parent = nullptr);

  QPushButton* OkBtn() const { return fOkBtn; }

 private:
  QPushButton* fOkBtn;
};

}  // namespace fonora
