#pragma once
// The form both progress pages share: title, description and bar between two stretches.
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

namespace qdialogs {

struct SProgressForm
{
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labelTitle = nullptr;
    QLabel* labelDescription = nullptr;
    QWidget* inputsWidget = nullptr;
    QHBoxLayout* horizontalLayout2 = nullptr;
    QProgressBar* progress = nullptr;

    void setupUi(QWidget* page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("ProgressWidget"));
        page->resize(400, 300);
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        labelTitle = new QLabel(page);
        labelTitle->setObjectName(QStringLiteral("labelTitle"));
        labelTitle->setTextFormat(Qt::PlainText);
        labelTitle->setWordWrap(true);
        verticalLayout->addWidget(labelTitle);

        // The program's own texts, which may hold line breaks.
        labelDescription = new QLabel(page);
        labelDescription->setObjectName(QStringLiteral("labelDescription"));
        labelDescription->setTextFormat(Qt::RichText);
        labelDescription->setWordWrap(true);
        verticalLayout->addWidget(labelDescription);

        verticalLayout->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed));

        inputsWidget = new QWidget(page);
        inputsWidget->setObjectName(QStringLiteral("inputsWidget"));
        horizontalLayout2 = new QHBoxLayout(inputsWidget);
        horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout2->setContentsMargins(0, 0, 0, 0);
        verticalLayout->addWidget(inputsWidget);

        progress = new QProgressBar(page);
        progress->setObjectName(QStringLiteral("progress"));
        progress->setValue(24);
        progress->setAlignment(Qt::AlignCenter);
        verticalLayout->addWidget(progress);

        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        page->setWindowTitle(QString());
    }
};

} // namespace qdialogs
