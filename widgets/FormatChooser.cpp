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

FormatChooserDialog::FormatChooserDialog(const AcmChoiceRequest& Request, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      fRequest(Request) {
  setObjectName("FormatChooseDlg");
  setWindowTitle(Request.title.empty() ? QStringLiteral("Sound Selection")
                                       : QString::fromStdString(Request.title));
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  fTags = new QComboBox(this);
  fTags->setObjectName("FormatTags");
  for (const AcmChoiceTag& tag : Request.tags) fTags->addItem(QString::fromStdString(tag.name));
  form->addRow("&Format:", fTags);
  layout->addLayout(form);

  auto* attributes = new QLabel("&Attributes:", this);
  fFormats = new QListWidget(this);
  fFormats->setObjectName("Formats");
  fFormats->setMinimumSize(320, 200);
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

  const int tag = Request.initialTag >= 0 ? Request.initialTag : (Request.tags.empty() ? -1 : 0);
  fTags->setCurrentIndex(tag);
  ShowFormatsOf(tag);
  if (Request.initialTag >= 0 && Request.initialFormat >= 0)
    fFormats->setCurrentRow(Request.initialFormat);
  fButtons->button(QDialogButtonBox::Ok)->setEnabled(fFormats->currentRow() >= 0);
}

void FormatChooserDialog::ShowFormatsOf(int Tag) {
  fFormats->clear();
  if (Tag < 0 || Tag >= static_cast<int>(fRequest.tags.size())) return;
  for (const AcmChoiceFormat& f : fRequest.tags[static_cast<size_t>(Tag)].formats)
    fFormats->addItem(QString::fromStdString(f.name));
  if (fFormats->count() > 0) fFormats->setCurrentRow(0);
}

int FormatChooserDialog::TagIndex() const { return fTags->currentIndex(); }

int FormatChooserDialog::FormatIndex() const { return fFormats->currentRow(); }

bool FormatChooserDialog::Select(int Tag, int Format) {
  if (Tag < 0 || Tag >= static_cast<int>(fRequest.tags.size())) return false;
  if (Format < 0 || Format >= static_cast<int>(fRequest.tags[size_t(Tag)].formats.size()))
    return false;
  fTags->setCurrentIndex(Tag);
  fFormats->setCurrentRow(Format);
  return true;
}

bool QtFormatChooser::Choose(const AcmChoiceRequest& Request, AcmChoiceAnswer& Answer) {
  if (Request.tags.empty()) return false;
  FormatChooserDialog dlg(Request, QApplication::activeWindow());
  if (dlg.exec() != QDialog::Accepted) return false;
  if (dlg.TagIndex() < 0 || dlg.FormatIndex() < 0) return false;
  Answer.tag = dlg.TagIndex();
  Answer.format = dlg.FormatIndex();
  return true;
}

QtFormatChooserScope::QtFormatChooserScope() : fPrevious(AcmSetFormatChooser(&fChooser)) {}

QtFormatChooserScope::~QtFormatChooserScope() { AcmSetFormatChooser(fPrevious); }

}  // namespace fonora
