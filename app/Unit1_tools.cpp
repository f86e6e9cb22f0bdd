// The profile box and the side dialogs: host manager, block list, help, web path mapping.
#include "app/Unit1.h"

void TForm1::ComboBox1Select()
{
}

void TForm1::Verwalten1Click()
{
}

void TForm1::Sperrliste1Click()
{
}

void TForm1::Hilfe1Click()
{
}

void TForm1::synchronisierenmitWEB1Click()
{
}

void TForm1::synchronisierenmitLW1Click()
{
}
