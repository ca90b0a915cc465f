/*
 * Gives CDialogEx its run-time class record, naming CDialog as the base.
 */
#include "afx/dialog_ex.h"

IMPLEMENT_DYNAMIC(CDialogEx, CDialog)
