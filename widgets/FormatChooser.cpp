// SPDX-License-Identifier: MIT
// The Qt format-choice dialog (see FormatChooser.h).
#include "widgets/FormatChooser.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace fonora {

// Keeps a reference to the request, not a copy, so the request must outlive the dialog. The
// widgets are filled first, then connected, then given the initial selection.
FormatChooserDialog::FormatChooserDialog(const AcmChoiceRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      fRequest(request) {
  setObjectName("FormatChooseDlg");
  setWindowTitle(request.title.empty() ? QStringLiteral("Sound Selection")
                                       : QString::fromStdString(request.title));
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  fTags = new QComboBox(this);
  fTags->setObjectName("FormatTags");
  // Items are added in request order, so a combo box index is also an index into the tags. The
  // first item added becomes current by itself, which is why the change signal is connected only
  // later, when the list exists.
  for (const AcmChoiceTag& tag : request.tags) fTags->addItem(QString::fromStdString(tag.name));
  form->addRow("&Format:", fTags);
  layout->addLayout(form);

  auto* attributes = new QLabel("&Attributes:", this);
  fFormats = new QListWidget(this);
  fFormats->setObjectName("Formats");
  fFormats->setMinimumSize(320, 200);
  // The label is not in the form layout, which would pair it with its field, so its mnemonic needs
  // the buddy set by hand.
  attributes->setBuddy(fFormats);
  layout->addWidget(attributes);
  layout->addWidget(fFormats);

  fButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(fButtons);
  connect(fButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(fButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(fTags, &QComboBox::currentIndexChanged, this, [this](int tag) { ShowFormatsOf(tag); });
  connect(fFormats, &QListWidget::currentRowChanged, this,
          [this](int row) { fButtons->button(QDialogButtonBox::Ok)->setEnabled(row >= 0); });
  connect(fFormats, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

  // Without an initial tag the first one opens, and with no tags at all the index is -1.
  const int tag = request.initialTag >= 0 ? request.initialTag : (request.tags.empty() ? -1 : 0);
  fTags->setCurrentIndex(tag);
  // Called directly because setCurrentIndex signals only a change: tag 0 is already current after
  // filling, so its formats would not appear otherwise. For another tag the list is just filled
  // twice.
  ShowFormatsOf(tag);
  // Must follow ShowFormatsOf, which selects row 0. The format index counts within the initial
  // tag, so it means nothing without one.
  if (request.initialTag >= 0 && request.initialFormat >= 0)
    fFormats->setCurrentRow(request.initialFormat);
  // Set by hand as well, because a list that stays empty may send no row change.
  fButtons->button(QDialogButtonBox::Ok)->setEnabled(fFormats->currentRow() >= 0);
}

// Clears first, so a tag out of range leaves an empty list. Rows follow the order of the tag's
// formats, which makes a row number the format index.
void FormatChooserDialog::ShowFormatsOf(int tag) {
  fFormats->clear();
  if (tag < 0 || tag >= static_cast<int>(fRequest.tags.size())) return;
  for (const AcmChoiceFormat& f : fRequest.tags[static_cast<size_t>(tag)].formats)
    fFormats->addItem(QString::fromStdString(f.name));
  if (fFormats->count() > 0) fFormats->setCurrentRow(0);
}

int FormatChooserDialog::tagIndex() const { return fTags->currentIndex(); }

int FormatChooserDialog::formatIndex() const { return fFormats->currentRow(); }

// Checks both indexes before touching a widget, so a refused call leaves the selection as it was.
bool FormatChooserDialog::select(int tag, int format) {
  if (tag < 0 || tag >= static_cast<int>(fRequest.tags.size())) return false;
  if (format < 0 || format >= static_cast<int>(fRequest.tags[size_t(tag)].formats.size()))
    return false;
  // The tag goes first: changing it refills the list and selects row 0, which would undo a format
  // chosen earlier.
  fTags->setCurrentIndex(tag);
  fFormats->setCurrentRow(format);
  return true;
}

// The answer is written only on success; a false result leaves it untouched.
bool QtFormatChooser::Choose(const AcmChoiceRequest& request, AcmChoiceAnswer& answer) {
  if (request.tags.empty()) return false;
  FormatChooserDialog dlg(request, QApplication::activeWindow());
  if (dlg.exec() != QDialog::Accepted) return false;
  // Covers a dialog accepted without a selected format, so no -1 reaches the caller.
  if (dlg.tagIndex() < 0 || dlg.formatIndex() < 0) return false;
  answer.tag = dlg.tagIndex();
  answer.format = dlg.formatIndex();
  return true;
}

// Registers the address of a member, which stays valid because the scope cannot be copied.
QtFormatChooserScope::QtFormatChooserScope() : fPrevious(AcmSetFormatChooser(&fChooser)) {}

// Runs before fChooser is destroyed, so the registered pointer does not dangle. Nested scopes must
// end in reverse order, or an ended one could be restored.
QtFormatChooserScope::~QtFormatChooserScope() { AcmSetFormatChooser(fPrevious); }

}  // namespace fonora
