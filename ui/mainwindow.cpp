/*
 * Builds the window's one layout: Refresh and a search box above the device table, with a
 * discovery note and the device count as permanent status-bar widgets. The search text feeds the
 * table's proxy filter. Refresh rebuilds discovery and then rechecks the note, which is shown only
 * while the table reports a reason it may stay empty.
 */
#include "mainwindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "devicefilterproxymodel.h"
#include "locatorwidget.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    countLabel = new QLabel(QStringLiteral("0 devices"));
    countLabel->setObjectName(QStringLiteral("countLabel"));
    status = statusBar();
    status->addPermanentWidget(countLabel, 0);
    status->showMessage(tr("v2.0_rc3"), 0);

    mainLayout = new QVBoxLayout;
    topLayout = new QHBoxLayout;
    tableLayout = new QHBoxLayout;

    refreshButton = new QPushButton(QStringLiteral("&Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setAutoDefault(true);
    searchEdit = new QLineEdit;
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(QStringLiteral("search"));

    topLayout->addWidget(refreshButton, 0);
    topLayout->addStretch(0);
    topLayout->addWidget(searchEdit, 0);

    locator = new LocatorWidget(this, countLabel);
    // Needs both status and locator set above, since the note comes from the table's discovery
    // state.
    showDiscoveryNote();
    tableLayout->addWidget(locator, 0);

    mainLayout->addLayout(topLayout, 0);
    mainLayout->addLayout(tableLayout, 0);
    topLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setContentsMargins(2, 4, 2, 0);

    auto *central = new QWidget;
    central->setLayout(mainLayout);
    setCentralWidget(central);

    setWindowTitle(tr("Wemp Locator Tool"));

    connect(refreshButton, SIGNAL(clicked()), this, SLOT(ButtonClicked()));
    connect(searchEdit, SIGNAL(textChanged(QString)), locator->proxy,
            SLOT(setFilterWildcard(QString)));
    // Column -1 makes the wildcard match any column of a row.
    locator->proxy->setFilterKeyColumn(-1);
}

void MainWindow::ButtonClicked()
{
    locator->refresh();
    showDiscoveryNote();
}

void MainWindow::showDiscoveryNote()
{
    // An empty table must not read as "no devices found".
    const QString note = locator->discoveryNote();
    // The label is found by name, so repeated calls reuse one label, and deleting it removes it
    // from the status bar.
    auto *label = status->findChild<QLabel *>(QStringLiteral("discoveryStatusLabel"));
    if (note.isEmpty()) {
        delete label;
        return;
    }
    if (!label) {
        label = new QLabel;
        label->setObjectName(QStringLiteral("discoveryStatusLabel"));
        // Index 0 puts the note to the left of the count label added in the constructor.
        status->insertPermanentWidget(0, label, 0);
    }
    label->setText(note);
}
