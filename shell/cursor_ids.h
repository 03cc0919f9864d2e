/* Resource IDs of the ten pen cursors: the normal and the large cursor of pen
   tips 1 to 5. Plain defines so that the resource compiler can read them too; the
   module, the cursor generator and the hosts include this one header. */
#ifndef MOKURINA_CURSOR_IDS_H
#define MOKURINA_CURSOR_IDS_H

#define IDC_PEN1_NORMAL 50011
#define IDC_PEN1_LARGE 50012
#define IDC_PEN2_NORMAL 50021
#define IDC_PEN2_LARGE 50022
#define IDC_PEN3_NORMAL 50031
#define IDC_PEN3_LARGE 50032
#define IDC_PEN4_NORMAL 50041
#define IDC_PEN4_LARGE 50042
#define IDC_PEN5_NORMAL 50051
#define IDC_PEN5_LARGE 50052

#if !defined(RC_INVOKED)
const int PEN_CURSOR_COUNT = 10;
// In table order: normal and large cursor of pen tips 1 to 5.
const int PEN_CURSOR_IDS[PEN_CURSOR_COUNT] = {
    IDC_PEN1_NORMAL, IDC_PEN1_LARGE,  IDC_PEN2_NORMAL, IDC_PEN2_LARGE,  IDC_PEN3_NORMAL,
    IDC_PEN3_LARGE,  IDC_PEN4_NORMAL, IDC_PEN4_LARGE,  IDC_PEN5_NORMAL, IDC_PEN5_LARGE,
};
#endif

#endif
