#pragma once

#include <QList>
#include <QWidget>

namespace hvapp {

// Shows one of its cards at a time. Each card fills the view and follows its size. Main thread only.
class HVCardView : public QWidget {
    Q_OBJECT
public:
    explicit HVCardView(QWidget *parent = nullptr);
    ~HVCardView() override;

    // Takes the view as a card (a subview the card view owns) over its whole bounds.
    void addCard(QWidget *card);
    QList<QWidget *> cards() const { return _cards; }
    // Hides every card, then shows card `index` (none for an index outside the list).
    void setCurrentCardIndex(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QWidget *> _cards;
};

} // namespace hvapp
