#pragma once

#include "uikit/GradButton.h"

namespace hvapp {

// The retrieve screen's start (tag 1) and cancel (tag 0) buttons: the kit's prepared button,
// tertiary scheme with a shadow and rollover, titled by its tag ("?" for any other tag).
// Main thread only.
class HVRestoreActionButton : public hvui::GradButton {
    Q_OBJECT
public:
    explicit HVRestoreActionButton(int tag = 0, QWidget *parent = nullptr);
    ~HVRestoreActionButton() override;

    // Prepares the button and titles it by its tag.
    void awakeFromNib();
    QString title() const;
};

} // namespace hvapp
