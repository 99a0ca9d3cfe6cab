#include "buttoncolumndelegate.h"

#include <QAbstractItemModel>
#include <QDesktopServices>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QUrl>
#include <QVariant>

#include "devicetable.h"

namespace
{

// The button column is found by its header mark, not by its number: the
// proxy hides columns, so the number differs between source and view.
bool isButtonCell(const QModelIndex &index)
{
    const QAbstractItemModel *model = index.model();
    if (!model) return false;
    return model->headerData(index.column(), Qt::Horizontal, Qt::UserRole).toInt() ==
           buttonColumnMark;
}

} // namespace

ButtonColumnDelegate::ButtonColumnDelegate(QObject *parent, int urlColumn)
    : QStyledItemDelegate(parent), view(nullptr), paintButton(nullptr), editorOpen(false),
      urlColumn(-1)
{
    view = qobject_cast<QTableView *>(parent);
    if (!view) return;
    paintButton = new QPushButton(QStringLiteral("..."), view);
    paintButton->hide();
    // entered() is only emitted for moves without a held button when the
    // view tracks the mouse.
    view->setMouseTracking(true);
    connect(view, SIGNAL(entered(QModelIndex)), this, SLOT(cellEntered(QModelIndex)));
    // A live button only opens when the pointer moves; rows that moved under
    // a resting pointer (Refresh, a re-sort, a wheel scroll) show painted
    // buttons, and a click there reaches the view. A click on a live button
    // never does, so each click opens one page.
    connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (isButtonCell(index)) openPage(index);
    });
    editorOpen = false;
    this->urlColumn = urlColumn;
}

ButtonColumnDelegate::~ButtonColumnDelegate() = default;

QString ButtonColumnDelegate::pageAddress(const QModelIndex &cell) const
{
    return QStringLiteral("http://") +
           cell.model()->index(cell.row(), urlColumn).data(Qt::DisplayRole).toString();
}

void ButtonColumnDelegate::openPage(const QModelIndex &cell) const
{
    if (!cell.isValid()) return;
    openAddress(pageAddress(cell));
}

void ButtonColumnDelegate::openAddress(const QString &address)
{
    if (address.isEmpty()) return;
    QDesktopServices::openUrl(QUrl(address));
}

void ButtonColumnDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    if (!paintButton || !isButtonCell(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    paintButton->setGeometry(option.rect);
    paintButton->setText(index.data(Qt::DisplayRole).toString());
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect,
                          option.palette.brush(QPalette::Current, QPalette::Highlight));

    // Drawn by the style rather than grabbed: a grab fills the button's
    // background and would hide the selection highlight under it.
    QStyleOptionButton button;
    button.initFrom(paintButton);
    button.rect = QRect(option.rect.topLeft(), paintButton->size());
    button.state |= QStyle::State_Raised;
    button.features = QStyleOptionButton::None;
    button.text = paintButton->text();
    button.icon = paintButton->icon();
    button.iconSize = paintButton->iconSize();
    painter->save();
    painter->setFont(paintButton->font());
    paintButton->style()->drawControl(QStyle::CE_PushButton, &button, painter, paintButton);
    painter->restore();
}

void ButtonColumnDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                const QModelIndex &index) const
{
    Q_UNUSED(index);
    editor->setGeometry(option.rect);
}

QWidget *ButtonColumnDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    if (!isButtonCell(index)) return QStyledItemDelegate::createEditor(parent, option, index);

    auto *button = new QPushButton(parent);
    lastButton = button;
    button->setFocusPolicy(Qt::NoFocus);
    const QString text = index.data(Qt::DisplayRole).toString();
    button->setText(text);

    button->setProperty("url", pageAddress(index));

    // The family name matches no font in normal use; font matching picks
    // the metrics. The row height is measured the same way.
    const QFontMetrics metrics(QFont(text, -1, -1, false));
    button->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("Configure")) + 4);
    // The header keeps rows as high as its own font needs, which a large table
    // font makes higher than this; the button then still covers its cell, as
    // the painted one does, instead of shrinking and clipping its label.
    button->setMaximumHeight(qMax(metrics.height() + 4, option.rect.height()));

    connect(button, SIGNAL(clicked()), this, SLOT(reemitClicked()));
    return button;
}

void ButtonColumnDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (!isButtonCell(index)) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    if (auto *button = qobject_cast<QPushButton *>(editor))
        button->setProperty("data_value", index.data(Qt::DisplayRole));
}

void ButtonColumnDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                        const QModelIndex &index) const
{
    if (!isButtonCell(index)) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // Writes the cell's own value back; the item model sees no change.
    if (auto *button = qobject_cast<QPushButton *>(editor))
        model->setData(index, button->property("data_value"), Qt::EditRole);
}

void ButtonColumnDelegate::cellEntered(const QModelIndex &index)
{
    if (!view) return;
    if (isButtonCell(index)) {
        if (editorOpen) view->closePersistentEditor(openIndex);
        view->openPersistentEditor(index);
        editorOpen = true;
        openIndex = index;
    } else if (editorOpen) {
        editorOpen = false;
        // openIndex may be invalid by now (its row removed or filtered out);
        // closing then does nothing.
        view->closePersistentEditor(openIndex);
    }
}

void ButtonColumnDelegate::reemitClicked()
{
    const QObject *button = sender();
    if (!button) return;
    // The button took its row's address when it was made; a sender without
    // one opens nothing.
    openAddress(button->property("url").toString());
}

// Its own object file, so that linking the delegate pulls in no other class.
#include "moc_buttoncolumndelegate.cpp"
