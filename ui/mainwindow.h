// The tool's only window: Refresh and search above the device table, the
// version text and the device count in the status bar.
#pragma once

#include <QMainWindow>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QVBoxLayout;
class LocatorWidget;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

protected slots:
    void ButtonClicked();

private:
    void showDiscoveryNote();

    QVBoxLayout *mainLayout;
    QHBoxLayout *topLayout;
    QHBoxLayout *tableLayout;
    QLabel *countLabel;
    QStatusBar *status;
    QPushButton *refreshButton;
    QLineEdit *searchEdit;
    LocatorWidget *locator;
};
