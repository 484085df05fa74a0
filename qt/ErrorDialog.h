#pragma once

#include "ui_ErrorDialog.h"

#include <QDialog>

// A titled HTML message whose links open in the system's browser.
class ErrorDialog final : public QDialog, public Ui_errorDialog
{
public:
	ErrorDialog(const QString& title, const QString& html);
};
