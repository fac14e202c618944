/*
 * Lays out two panels and their triangle buttons so that one panel shows at a time. The
 * constructor computes the frames for both states and makes the buttons; setPanels and then
 * awakeFromNib bring in the panels. A click goes through buttonClicked to setState, which moves
 * the buttons and switches the panels' visibility.
 */
#include "app/restore-browser/widgets/OutlookView.h"

#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"

namespace hvapp {

using platform::ui::YUpGeometry;

OutlookView::OutlookView(const CGRect &frame, QWidget *parent) : QWidget(parent)
{
    YUpGeometry::setFrame(this, frame);
    const double W = frame.width();
    const double H = frame.height();
    // For a 200 by 300 frame the top button spans y 275 to 295, and the bottom one 250 to 270 in
    // state 1 or 5 to 25 in state 0. The top panel fills 25 to 270, between the two buttons; the
    // bottom panel fills 0 to 245, below both.
    _topButtonFrame[0] = _topButtonFrame[1] = CGRect(5, H - 25, W - 10, 20);
    _bottomButtonFrame[0] = CGRect(5, H - 50, W - 10, 20);
    _bottomButtonFrame[1] = CGRect(5, 5, W - 10, 20);
    _topViewFrame = CGRect(5, 25, W - 10, H - 55);
    _bottomViewFrame = CGRect(5, 0, W - 10, H - 55);

    _topButton = new TriangleButton(_topButtonFrame[1], this);
    _topButton->setTag(0);
    _topButton->setTitle(platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_DISCLOSURETRIANGLE_RETRIEVEALLFILES")));
    _bottomButton = new TriangleButton(_bottomButtonFrame[0], this);
    _bottomButton->setTag(1);
    _bottomButton->setTitle(platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_DISCLOSURETRIANGLE_RETRIEVESOMEFILES")));
    setState(1);
    for (TriangleButton *button : {_topButton, _bottomButton})
        button->setTargetAction([this](TriangleButton *sender) { buttonClicked(sender); });
}

OutlookView::~OutlookView() = default;

void OutlookView::setPanels(QWidget *topView, QWidget *bottomView)
{
    _topView = topView;
    _bottomView = bottomView;
}

void OutlookView::awakeFromNib()
{
    if (_topView) {
        _topView->setParent(this);
        YUpGeometry::setFrame(_topView, _topViewFrame);
    }
    if (_bottomView) {
        _bottomView->setParent(this);
        YUpGeometry::setFrame(_bottomView, _bottomViewFrame);
    }
    // The panels under the buttons, whatever order they were added in.
    _topButton->raise();
    _bottomButton->raise();
    // Changing a widget's parent hides it in Qt, so the state is applied again to show the open
    // panel.
    setState(_state);
}

void OutlookView::setState(int state)
{
    _state = state;
    if (state != 0 && state != 1)
        return;
    const bool topOpen = state == 0;
    _topButton->setState(topOpen ? 1 : 0);
    _bottomButton->setState(topOpen ? 0 : 1);
    YUpGeometry::setFrame(_topButton, topOpen ? _topButtonFrame[0] : _topButtonFrame[1]);
    YUpGeometry::setFrame(_bottomButton, topOpen ? _bottomButtonFrame[1] : _bottomButtonFrame[0]);
    if (_topView)
        _topView->setVisible(topOpen);
    if (_bottomView)
        _bottomView->setVisible(!topOpen);
}

void OutlookView::buttonClicked(TriangleButton *sender)
{
    if (!sender)
        return;
    // The tag doubles as the view state that opens the sender's panel. A sender at state 0 is the
    // open panel's triangle being turned off, so it is set back to 1 and the view state stays.
    if (sender->state() != 0)
        setState(sender->tag());
    else
        sender->setState(1);
}

} // namespace hvapp
