#pragma once

#include "mailstore/component/CComponentObject.h"

// The utilities object ("Redemption.MAPIUtils"): created beside the session and held by the engine;
// it has no members that the program calls.
class CMapiUtils : public CComponentObject
{
protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("utilities"); }
};
