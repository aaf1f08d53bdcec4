// SPDX-License-Identifier: MIT
// The About form (see AboutFrmUnit.h).
#include "AboutFrmUnit.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace fonora {

namespace {

// Builds a modal dialog once, in its constructor: a column of labels, one for each string in this
// table, above an OK button, then a size fixed from what that column needs.
const char* const kFeatures[] = {
    "- fully multithreaded architecture",
    "- supports Audio Compression Manager (ACM) codecs",
    "- realtime compression support",
    "- stores recordings in SQLite and PostgreSQL database tables",
    "- import && export of wave-files (compressed and uncompressed)",
    "- recording temporary to harddisc for large recordings",
};

}  // namespace

// CustomizeWindowHint turns off the default title bar hints, so only those listed apply. The
// widgets are children of the dialog, which deletes them.
TAboutFrm::TAboutFrm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("AboutFrm");
  setWindowTitle("About");
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 24, 16, 16);

  auto* title = new QLabel("Fonora Demo", this);
  title->setObjectName("TitleLabel");
  QFont big = title->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 2);
  title->setFont(big);
  title->setStyleSheet("color: navy;");
  title->setAlignment(Qt::AlignHCenter);
  layout->addWidget(title);

  auto* version = new QLabel("Version 1.0", this);
  version->setObjectName("VersionLabel");
  version->setAlignment(Qt::AlignHCenter);
  layout->addWidget(version);
  layout->addSpacing(24);

  auto* features = new QLabel("Features:", this);
  features->setObjectName("FeaturesLabel");
  QFont underlined = features->font();
  underlined.setUnderline(true);
  features->setFont(underlined);
  layout->addWidget(features);

  for (const char* line : kFeatures) {
    // A label shows "&&" as one ampersand, as the line is meant to read.
    auto* label = new QLabel(QString::fromUtf8(line).replace("&&", "&"), this);
    // Without this the label would guess from the text whether it is rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  // Takes up spare height, keeping the texts at the top and OK at the bottom.
  layout->addStretch(1);

  fOkBtn = new QPushButton("&OK", this);
  fOkBtn->setObjectName("OkBtn");
  fOkBtn->setDefault(true);
  fOkBtn->setAutoDefault(true);
  // accept() hides the dialog and ends exec() without deleting it, so it can be shown again.
  connect(fOkBtn, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(fOkBtn, 0, Qt::AlignHCenter);

  // 430 x 380 at the default font; as large as the texts need at a larger one.
  layout->activate();
  // Width comes first because the wrapped labels' height depends on it: a minimum of 300 gives
  // 430, one of 500 stays 500 and the height is then worked out for 500.
  const int w = std::max(430, layout->totalMinimumSize().width());
  const int h = std::max(380, layout->hasHeightForWidth() ? layout->totalHeightForWidth(w)
                                                          : layout->totalMinimumSize().height());
  setFixedSize(w, h);
}

}  // namespace fonora
