#pragma once

class QWidget;

namespace hvui {

// What a button's target implements when it can show a movie view: the view the button unhides
// when the pointer enters a button that has a movie URL. The button makes no other call on it.
class MovieViewProvider {
public:
    virtual ~MovieViewProvider() = default;
    virtual QWidget *fMovieWebView() = 0;
};

} // namespace hvui
