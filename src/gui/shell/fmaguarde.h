#pragma once
// The wait window (T_fmAguarde): a small window without buttons that shows a title, a
// text and a turning wheel while the program waits for something (the database, a
// backup). And the progress window (T_fmProgresso): title, text, a bar and "Cancelar".
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class T_fmAguarde : public QDialog {
    Q_OBJECT
public:
    explicit T_fmAguarde(QWidget *parent = nullptr);
    // Shows the window with these texts (the animation name picks nothing here: every
    // wait turns the same wheel) and repaints it at once.
    void mostra(const QString &animation, const QString &title, const QString &text);
    QString texto() const;
    QString animacao() const { return m_animation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *lbTitulo = nullptr;
    QLabel *lbTexto = nullptr;
    QTimer *tmRoda = nullptr;
    QString m_animation;
    int m_angle = 0;
};

class T_fmProgresso : public QDialog {
    Q_OBJECT
public:
    explicit T_fmProgresso(QWidget *parent = nullptr);
    // Updates the window; returns false once "Cancelar" was pressed.
    bool mostra(const QString &title, const QString &text, qint64 position, qint64 maximum);
    bool cancelado() const { return m_cancelled; }

private:
    QLabel *lbTexto = nullptr;
    QProgressBar *pbProgresso = nullptr;
    QPushButton *buCancelar = nullptr;
    bool m_cancelled = false;
};
