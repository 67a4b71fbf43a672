// placeholder: replaced when the area lands
