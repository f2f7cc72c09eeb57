// The mail-store component library; its parts live in the sub-folders.
