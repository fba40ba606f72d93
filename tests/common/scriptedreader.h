#pragma once
// A fingerprint reader driven by the test: capture() reports a finger with its quality
// and template, then identifies it among the loaded templates by equal bytes.
#include "core/security/fingerprint.h"

class ScriptedReader : public TLeitorDigital {
public:
    using TLeitorDigital::TLeitorDigital;
    int initResult = 0;
    int inicializar() override { return initResult; }
    void capture(int quality, const QByteArray &modelo)
    {
        if (!enabled())
            return;
        emit modeloExtraido(quality, quality >= 0 ? modelo : QByteArray());
        for (const TDigitalArmazenada &d : digitais())
            if (!d.modelo.isEmpty() && d.modelo == modelo) {
                emit identificado(1, d.id);
                return;
            }
        emit identificado(0, QString());
    }
};
