// The windows library; its classes arrive with the main window.
