#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <memory>

class QWidget;

namespace hvui {
class GradButton;
}

namespace hvapp {

class SegmentControl;

// A design-time sample window: seven of the kit's button schemes in each of seven states, and four
// segmented controls, side by side for checking the artwork. Opened only by the views sampler and
// the tests. Main thread only.
class BoilerplateButtons : public QObject {
    Q_OBJECT
public:
    enum State { Normal, Disabled, Pressed, Default, Focus, DefaultFocus, Rollover, kStateCount };
    enum Row { Blue, Gray, EcoSystem, Tab, Tertiary, Info, LightGray, kRowCount };

    // The window of the "BoilerplateButtons" interface, in front as the key window; null (with
    // "BoilerplateButtons.xib not loaded!" logged) when the interface cannot be loaded.
    static std::unique_ptr<BoilerplateButtons> create();
    // Registers the interface (done on first use; safe to call again).
    static void registerInterface();
    ~BoilerplateButtons() override;

    QWidget *window() const { return _window; }
    // The sample of a state and a row; its object name is state + row + "Button", as
    // "defaultFocusTertiaryButton".
    hvui::GradButton *sample(State state, Row row) const { return _samples[row][state]; }
    static QString sampleName(State state, Row row);
    SegmentControl *fSegmentControl() const { return _segments[0]; }
    SegmentControl *disabledSegmentControl() const { return _segments[1]; }
    SegmentControl *focusSegmentControl() const { return _segments[2]; }
    SegmentControl *rolloverSegmentControl() const { return _segments[3]; }

    friend struct BoilerplateButtonsOutlets;

private:
    BoilerplateButtons() = default;
    void awakeFromNib();
    void setUpRow(Row row);
    void setUpSegments();

    QWidget *_window = nullptr;
    std::array<std::array<hvui::GradButton *, kStateCount>, kRowCount> _samples{};
    std::array<SegmentControl *, 4> _segments{};
};

} // namespace hvapp
