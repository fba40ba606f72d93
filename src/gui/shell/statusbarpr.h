#pragma once
// The main frame's status bar (sbStatus): six panels, left to right
//   0 the message line, stretched to fill, drawn with the image of the shared list whose
//     index is the bar's tag at its left and the text 16 pixels to the right;
//   1 (50) and 2 (40) without text in this program; 3 (40) "CAPS"; 4 (50) "NUM";
//   5 (10) without bevel.
#include <QStatusBar>

class QLabel;
class TPainelDeMensagem;

class TStatusBarPR : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int kPanels = 6;
    explicit TStatusBarPR(QWidget *parent = nullptr);

    int panelCount() const { return kPanels; }
    QString text(int panel) const;
    // Rewrites a panel; panel 0 is repainted only when its text changes.
    void setText(int panel, const QString &text);
    int panelWidth(int panel) const;
    void setPanelWidth(int panel, int width);
    // The image index of panel 0.
    int tag() const { return m_tag; }
    void setTag(int tag);
    QWidget *panel(int index) const;

private:
    TPainelDeMensagem *m_message = nullptr;
    QLabel *m_labels[kPanels] = {};
    int m_tag = 21;
};
