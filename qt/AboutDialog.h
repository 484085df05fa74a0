#pragma once

#include "ui_AboutDialog.h"

#include <QDialog>

// The about box: logo, version text, a line of description and the web page link.
class AboutDialog final : public QDialog, public Ui_Dialog
{
public:
	AboutDialog();
};
