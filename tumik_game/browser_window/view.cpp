/*
 * Maps a view's kind to the kind of a view opened from one of its pages.
 */
#include "view.h"

int ViewKindForOpener(int openerKind) {
    switch (openerKind) {
        case VIEW_KIND_LOGIN:
            return VIEW_KIND_GAME;
        case VIEW_KIND_GAME:
        case VIEW_KIND_GAME_CHILD:
            return VIEW_KIND_GAME_CHILD;
        default:
            return VIEW_KIND_LOGIN;
    }
}
