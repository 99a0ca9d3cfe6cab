// Draws the button column of the device table as push buttons and opens a
// real button under the mouse pointer, whose click opens the device's page.
#pragma once

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>

class QPainter;
class QTableView;

class ButtonColumnDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // parent must be the table view that uses the delegate; urlColumn is the
    // view-model column whose text follows "http://" in a button's address.
    ButtonColumnDelegate(QObject *parent, int urlColumn);
    ~ButtonColumnDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    // "http://" and the text in column urlColumn of the cell's row.
    QString pageAddress(const QModelIndex &cell) const;
    // The page of a cell's row, for a click on a painted button. A live
    // button and the table's activation keys (which click a live one) open
    // the address the button holds; every road ends in openAddress.
    void openPage(const QModelIndex &cell) const;
    static void openAddress(const QString &address);

    // The button the last createEditor made; createEditor is const, and the
    // view destroys its editors without telling us, hence a mutable QPointer.
    mutable QPointer<QPushButton> lastButton;
    QTableView *view;
    // Hidden; only ever seen as a picture stamped into button cells.
    QPushButton *paintButton;
    // Hover state: a live button opened by the mouse stands at openIndex.
    bool editorOpen;
    QPersistentModelIndex openIndex;
    int urlColumn;

public slots:
    void cellEntered(const QModelIndex &index);

private slots:
    void reemitClicked();
};
