// The Qt utility layer sits below every widget: the headless "/integration" mode starts with no
// display, so this layer must not hand QtWidgets on to its users.
#if __has_include(<QWidget>)
#error "qutils must not make QtWidgets visible to its users"
#endif
