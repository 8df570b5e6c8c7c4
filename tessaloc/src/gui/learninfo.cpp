#include <tessaloc/gui/learninfo.h>

#include <tessaloc/gui/fingerprintinfo.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/gui/statisticsdlg.h>

#include <qcontrols/richtextbutton.h>

#include <QBoxLayout>
#include <QIcon>

CLearnInfo::CLearnInfo(CStatisticsDlg* chart, QWidget* parent) : QWidget(parent), m_chart(chart)
{
    const double scale = uiScale();
    auto scaled = [scale](int pixels) { return int(pixels * scale); };
    auto* bottom = new QBoxLayout(QBoxLayout::RightToLeft);
    m_home = createHomeButton(tr("Home"), QStringLiteral("btnNavigateHomeRight"));
    bottom->addWidget(m_home);
    bottom->addStretch();

    // The file the choose-path page stored as lastRecognizer: the one just learned.
    m_info = new CFingerprintInfo;
    m_info->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->addSpacing(scaled(30));
    middle->addWidget(m_info, 0, Qt::AlignTop);
    middle->addSpacing(scaled(30));
    if (m_chart)
        middle->addWidget(m_chart, 0, Qt::AlignTop);
    middle->addSpacing(scaled(25));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(scaled(30));
    layout->addLayout(middle);
    layout->addStretch();
    layout->addLayout(bottom);
}
