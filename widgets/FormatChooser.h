// SPDX-License-Identifier: MIT
// The codec manager's format-choice dialog as a Qt dialog.
//
// QtFormatChooser is the chooser the codec manager asks when a format is to be chosen
// (AcmSetFormatChooser): it shows FormatChooserDialog, a list of format tags and, below it, the
// formats of the chosen tag, opening on the request's initial format, and answers the
// selection on OK or nothing on Cancel. Install it with QtFormatChooserScope for as long as
// a QApplication exists.
#pragma once

#include <QDialog>

#include "acm/AcmChooser.h"

class QComboBox;
class QListWidget;
class QDialogButtonBox;

namespace fonora {

class FormatChooserDialog : public QDialog {
  Q_OBJECT

 public:
  FormatChooserDialog(const AcmChoiceRequest& request, QWidget* parent = nullptr);

  // The selection: indexes into the request's tags and that tag's formats (-1: none).
  int tagIndex() const;
  int formatIndex() const;
  // Selects a tag and format by index; false when out of range.
  bool select(int tag, int format);

  QComboBox* tagBox() const { return fTags; }
  QListWidget* formatList() const { return fFormats; }
  QDialogButtonBox* buttonBox() const { return fButtons; }

 private:
  void ShowFormatsOf(int tag);

  const AcmChoiceRequest& fRequest;
  QComboBox* fTags;
  QListWidget* fFormats;
  QDialogButtonBox* fButtons;
};

class QtFormatChooser : public AcmFormatChooser {
 public:
  bool Choose(const AcmChoiceRequest& request, AcmChoiceAnswer& answer) override;
};

// Installs a QtFormatChooser for its lifetime and restores the chooser before it.
class QtFormatChooserScope {
 public:
  QtFormatChooserScope();
  ~QtFormatChooserScope();
  QtFormatChooserScope(const QtFormatChooserScope&) = delete;
  QtFormatChooserScope& operator=(const QtFormatChooserScope&) = delete;

 private:
  QtFormatChooser fChooser;
  AcmFormatChooser* fPrevious;
};

}  // namespace fonora
