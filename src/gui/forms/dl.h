#pragma once
// The two dialog bases every dialog of the program derives from.
//
//   T_dl    the field panel (pnCampos) above a bottom bar (pnConfirmacao) whose right-hand
//           button panel (pnBotoes) holds "OK <F12>" (the default button) and "Cancelar".
//           GProcColor tints the dialog: a vertical gradient from that colour lightened
//           by 25 % to the window colour lightened by 50 %.
//   T_fmDL  the same buttons in a column on the right, without the tint.
//
// Both get the base form behaviours (keyboard, typing rule, remembered position). F12
// clicks OK, Esc cancels, Enter on the button panel clicks the default button.
// OK: a lookup or fixed-list control whose value is not a value of its list has its field
// cleared, but only when the value exists nowhere (a filtered list never costs a stored
// value) and the field may be changed; then OkPressed() is set and, with CloseAfterOK, the
// dialog closes accepted.
#include <QColor>
#include <QDialog>
#include <functional>

class QFrame;
class QPushButton;
class QWidget;
class TDataSource;
class TFormBehaviour;
struct TFieldInfo;

// A colour given as the original's 0x00BBGGRR value.
QColor WinColor(quint32 bgr);
// Each channel c becomes trunc(255 - percent / 100 * (255 - c)).
QColor Lighten(const QColor &c, int percent);

class T_dl : public QDialog {
    Q_OBJECT
public:
    explicit T_dl(QWidget *parent = nullptr);

    QWidget *pnCampos = nullptr;       // the fields
    QWidget *pnConfirmacao = nullptr;  // the bar (or column) of the buttons
    QWidget *pnBotoes = nullptr;
    QPushButton *buOK = nullptr;
    QPushButton *buCancelar = nullptr;

    // The tint (invalid: none).
    QColor GProcColor;
    bool CloseAfterOK = true;
    bool CloseAfterCancel = true;
    bool OkBtnDefault = true;

    bool OkPressed() const { return m_okPressed; }
    void SetOkPressed(bool on) { m_okPressed = on; }
    TFormBehaviour *behaviour() const { return m_behaviour; }

    // The data source whose lookup and fixed-list controls the OK step checks.
    void setOkDataSource(TDataSource *ds) { m_okSource = ds; }

    // The control-state callback (the form's FSetCtrlProp): sets a control's access and
    // says whether it handled the control.
    using SetCtrlProp = std::function<void(QWidget *control, bool &handled)>;
    void setCtrlProp(SetCtrlProp fn) { m_setCtrlProp = std::move(fn); }
    const SetCtrlProp &ctrlProp() const { return m_setCtrlProp; }
    // Applies the callback to each control; CtrlAccess also enables or disables each one
    // the callback did not handle (a bound control only when its field may be changed).
    void CtrlAccess(const QList<QWidget *> &controls, bool enabled);
    void CtrlReadAccess(const QList<QWidget *> &controls);

    // The OK and Cancel steps of the base (the buttons run them).
    virtual void buOKClick();
    virtual void buCancelarClick();

protected:
    // The older family lays its buttons out in a right-hand column.
    enum class ButtonPlacement { Bottom, Right };
    T_dl(QWidget *parent, ButtonPlacement placement);
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The base OK logic: clear values not in their lists, set the flag, close when asked.
    void okLogic();
    void clearValuesNotInLists();
    // Runs a step and shows an error it raises (EAbortSilently ends it without a word).
    void guarded(const std::function<void()> &step);
    bool tinted() const { return m_placement == ButtonPlacement::Bottom; }

private:
    void build(ButtonPlacement placement);

    TFormBehaviour *m_behaviour = nullptr;
    ButtonPlacement m_placement = ButtonPlacement::Bottom;
    bool m_okPressed = false;
    TDataSource *m_okSource = nullptr;
    SetCtrlProp m_setCtrlProp;
};

class T_fmDL : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDL(QWidget *parent = nullptr);
};
