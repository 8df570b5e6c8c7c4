#pragma once
// The page after a fingerprint has been learned: the new fingerprint's properties beside the
// chart of its quality, and a Home button.
#include <QWidget>

class CFingerprintInfo;
class CStatisticsDlg;

namespace qcontrols {
class CRichTextButton;
}

class CLearnInfo : public QWidget
{
    Q_OBJECT
public:
    // Takes the chart into its own layout, with all its points.
    CLearnInfo(CStatisticsDlg* chart, QWidget* parent = nullptr);

    CFingerprintInfo* fingerprintInfo() const { return m_info; }
    CStatisticsDlg* chart() const { return m_chart; }
    qcontrols::CRichTextButton* homeButton() const { return m_home; }

private:
    CFingerprintInfo* m_info = nullptr;
    CStatisticsDlg* m_chart;
    qcontrols::CRichTextButton* m_home = nullptr;
};
